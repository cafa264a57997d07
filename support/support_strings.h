#pragma once

#include <cstdint>

// The tool's texts in the language resource library; it has no string table of its own.
inline constexpr uint32_t IDS_SUPPORT_USAGE = 6001;
inline constexpr uint32_t IDS_SUPPORT_SYSTEM = 6003;
inline constexpr uint32_t IDS_SUPPORT_COMPONENTS = 6029;
inline constexpr uint32_t IDS_SUPPORT_LIBRARIES = 6030;
inline constexpr uint32_t IDS_SUPPORT_INTERFACES = 6031;
inline constexpr uint32_t IDS_SUPPORT_ROUTES = 6032;
inline constexpr uint32_t IDS_SUPPORT_TRACE_BROKER = 6033;
inline constexpr uint32_t IDS_SUPPORT_TRACE_SERVER = 6034;
inline constexpr uint32_t IDS_SUPPORT_PROCESSES = 6044;
