#include <windows.h>
#include "page.h"
#include "record.h"
#include "ids.h"
