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
  const int8_t* buttons = kButtons[kind];
  const uint32_t index = (type & kDefaultMask) >> 8;
  return index < static_cast<uint32_t>(kMaxButtons) && buttons[index] ? buttons[index] : buttons[0];
}

namespace {

// The names one after the other, and where each result's name starts: no
// table of pointers, which would need a base relocation for each.
const char kButtonNames[] = "?\0OK\0Cancel\0Abort\0Retry\0Ignore\0Yes\0No\0Try Again\0Continue";
const uint8_t kNameAt[] = {
    0,   // 0: no button
    2,   // IDOK
    5,   // IDCANCEL
    12,  // IDABORT
    18,  // IDRETRY
    24,  // IDIGNORE
    31,  // IDYES
    35,  // IDNO
    0,   // 8: no button
    0,   // 9: no button
    38,  // IDTRYAGAIN
    48,  // IDCONTINUE
};

}  // namespace

const char* ButtonName(int32_t button) {
  const uint32_t index = static_cast<uint32_t>(button);
  return kButtonNames + (index < sizeof kNameAt ? kNameAt[index] : 0);
}

}  // namespace quolvera
