#pragma once

// The library is built with hidden visibility; TESSARON_API marks what a host may use.
#if defined(_WIN32)
#  if defined(TESSARON_BUILDING_LIBRARY)
#    define TESSARON_API __declspec(dllexport)
#  else
#    define TESSARON_API __declspec(dllimport)
#  endif
#else
#  define TESSARON_API __attribute__((visibility("default")))
#endif
