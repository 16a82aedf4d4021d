#include "files/file_chooser.h"
