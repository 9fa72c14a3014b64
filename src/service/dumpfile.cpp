#include "service/mergeservice.h"
