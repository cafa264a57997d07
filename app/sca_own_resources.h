#pragma once

#include <memory>

#include "common/resource_module.h"

// The program's own resources, used when no language resource library loads: the
// Japanese user texts and the log message texts.
std::shared_ptr<const CResourceModule> ScaOwnResources();
