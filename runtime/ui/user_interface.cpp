// The start of the user interface.
#include "user_interface.h"

namespace quolvera {

const char FooterText[] = " ";
char Caption[kCaptionSize];
HWND ParentWindow;

int StartUserInterface() {
  // The silent road, the wizard and the uninstall wizard are built on top of
  // the interpreter; until they exist a loaded installer does nothing and
  // ends as finished.
  return 0;
}

}  // namespace quolvera
