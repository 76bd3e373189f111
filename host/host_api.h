// Export macro of the host framework's libraries.
#pragma once

#if defined(_WIN32)
#if defined(HOST_FRAMEWORK_BUILD)
#define HOST_API __declspec(dllexport)
#else
#define HOST_API __declspec(dllimport)
#endif
#else
#define HOST_API __attribute__((visibility("default")))
#endif
