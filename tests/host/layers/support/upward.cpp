#include "record.h"
#include "page.h"
