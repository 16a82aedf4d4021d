#include "files/sample_file.h"
