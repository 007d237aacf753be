// A page.
#pragma once
#include "record.h"
