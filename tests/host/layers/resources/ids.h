// Ids.
#pragma once
