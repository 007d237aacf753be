// The default button that a message box not shown answers with.
#include "default_button.h"

#include <gtest/gtest.h>

namespace quolvera {
namespace {

TEST(DefaultButton, TableOfTypes) {
  struct Case {
    uint32_t type;
    int32_t button;
  };
  const Case cases[] = {
      {0x00, 1},     // MB_OK
      {0x30, 1},     // MB_OK | MB_ICONWARNING: icons do not matter
      {0x01, 1},     // MB_OKCANCEL
      {0x101, 2},    // MB_OKCANCEL | MB_DEFBUTTON2
      {0x02, 3},     // MB_ABORTRETRYIGNORE: Abort
      {0x12, 3},     // ... | MB_ICONERROR
      {0x102, 4},    // ... | MB_DEFBUTTON2: Retry
      {0x202, 5},    // ... | MB_DEFBUTTON3: Ignore
      {0x302, 3},    // MB_DEFBUTTON4 of three buttons: the first
      {0x03, 6},     // MB_YESNOCANCEL
      {0x203, 2},    // ... | MB_DEFBUTTON3: Cancel
      {0x04, 6},     // MB_YESNO
      {0x104, 7},    // ... | MB_DEFBUTTON2: No
      {0x204, 6},    // MB_DEFBUTTON3 of two buttons: the first
      {0x05, 4},     // MB_RETRYCANCEL
      {0x105, 2},    // ... | MB_DEFBUTTON2
      {0x06, 2},     // MB_CANCELTRYCONTINUE
      {0x206, 11},   // ... | MB_DEFBUTTON3
      {0x07, 1},     // an unknown type: OK
      {0x40004, 6},  // MB_TOPMOST and other flags do not matter
      {0xF00, 1},    // a default button number past every list
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultButtonOf(c.type), c.button) << std::hex << c.type;
}

TEST(DefaultButton, Names) {
  struct Case {
    int32_t button;
    const char* name;
  };
  const Case cases[] = {
      {1, "OK"}, {2, "Cancel"}, {3, "Abort"}, {4, "Retry"}, {5, "Ignore"}, {6, "Yes"}, {7, "No"},
      {10, "Try Again"}, {11, "Continue"},
      // Values that name no button.
      {0, "?"}, {8, "?"}, {9, "?"}, {12, "?"}, {99, "?"}, {-1, "?"}, {INT32_MIN, "?"}, {INT32_MAX, "?"},
  };
  for (const Case& c : cases) EXPECT_STREQ(ButtonName(c.button), c.name) << c.button;
}

}  // namespace
}  // namespace quolvera
