// Default buttons of message boxes.
#include "default_button.h"

namespace quolvera {
namespace {

constexpr uint32_t kTypeMask = 0x0000000F;     // MB_TYPEMASK
constexpr uint32_t kDefaultMask = 0x00000F00;  // MB_DEFMASK
constexpr int kMaxButtons = 3;

// The buttons of each box type in the order they are shown (0 ends a list).
const int8_t kButtons[][kMaxButtons] = {
    {1, 0, 0},    // MB_OK
    {1, 2, 0},    // MB_OKCANCEL
    {3, 4, 5},    // MB_ABORTRETRYIGNORE
    {6, 7, 2},    // MB_YESNOCANCEL
    {6, 7, 0},    // MB_YESNO
    {4, 2, 0},    // MB_RETRYCANCEL
    {2, 10, 11},  // MB_CANCELTRYCONTINUE
};

}  // namespace

int32_t DefaultButtonOf(uint32_t type) {
  uint32_t kind = type & kTypeMask;
  if (kind >= sizeof kButtons / sizeof kButtons[0]) kind = 0;  // the system shows OK alone
  uint32_t index = (type & kDefaultMask) >> 8;
  if (index >= static_cast<uint32_t>(kMaxButtons) || kButtons[kind][index] == 0) index = 0;
  return kButtons[kind][index];
}

const char* ButtonName(int32_t button) {
  switch (button) {
    case 1:
      return "OK";
    case 2:
      return "Cancel";
    case 3:
      return "Abort";
    case 4:
      return "Retry";
    case 5:
      return "Ignore";
    case 6:
      return "Yes";
    case 7:
      return "No";
    case 10:
      return "Try Again";
    case 11:
      return "Continue";
    default:
      return "?";
  }
}

}  // namespace quolvera
