#pragma once

#include <cstddef>

namespace gsm {

// One text compiled into the library from resources/profiles.
struct EmbeddedResource {
  const char* Name;  // upper case
  const unsigned char* Data;
  size_t Size;
};

// The resources, ended by an entry whose Name is null.
const EmbeddedResource* EmbeddedResources();

}  // namespace gsm
