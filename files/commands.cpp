#include "files/commands.h"
