// `quolvera inspect`: everything an installer holds, for people or as JSON.
#pragma once

#include <string>

#include "installer_image.h"
#include "json.h"

namespace quolvera::tool {

std::string InspectText(const InstallerImage& image, const std::string& name);
Json InspectJson(const InstallerImage& image, const std::string& name);

}  // namespace quolvera::tool
