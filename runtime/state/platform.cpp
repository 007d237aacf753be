// The run's platform state: the registry view and the file-system
// redirection switch of a 64-bit product.
#include "platform.h"

namespace quolvera {

int32_t ProductPlatform;
REGSAM RegistryView;

namespace {
// The redirection switch is the thread's own; only one range runs at a time,
// so one value serves the thread that runs it.
void* Redirection;
bool RedirectionOff;
}  // namespace

LONG OpenRegistryKey(HKEY root, const wchar_t* path, REGSAM access, HKEY* key) {
  return RegOpenKeyExW(root, path, 0, access | RegistryView, key);
}

// RegistryView is set exactly for the 64-bit products that start-up lets run,
// always on a 64-bit system, whose 32-bit programs are redirected.
void EnterNativeFiles() {
  if (RegistryView) RedirectionOff = Wow64DisableWow64FsRedirection(&Redirection) != 0;
}

void LeaveNativeFiles() {
  if (RedirectionOff) Wow64RevertWow64FsRedirection(Redirection);
  RedirectionOff = false;
}

}  // namespace quolvera
