#pragma once

#include <memory>
#include <string>

#include "platform/html/page_source.h"

// The pages of the language resource library: the files of its language folder, then
// those its languages share (the folder "pages" beside the language folders). Null
// while the program runs on its own resources.
std::shared_ptr<const qv::platform::PageSource> ResourcePageSource();
// The same for a given language folder.
std::shared_ptr<const qv::platform::PageSource> ResourcePageSource(const std::string& languageFolder);
