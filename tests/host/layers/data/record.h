// A record.
#pragma once
