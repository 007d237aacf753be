// The running programs that hold a file, and asking them to close.
#pragma once

namespace quolvera {

// Finds the running programs that have path loaded,
// as their program or a module, and appends a line "  NAME" for each to
// text while it fits in capacity characters. The number found (at most 16),
// which CloseFileHolders asks.
int FindFileHolders(const wchar_t* path, wchar_t* text, int capacity);

// Asks the programs FindFileHolders found last to close (WM_CLOSE to their
// top-level windows) and waits up to five seconds for each to end.
void CloseFileHolders();

}  // namespace quolvera
