#pragma once

// The hardware id of the adapter the installation puts in.
inline constexpr const char* INSTALLER_ADAPTER_HARDWARE_ID = "QVLanAdapter";

// Gives the adapter its IPv4 defaults (DHCP on, no address) in the TCP/IP service's keys
// and makes its IPv6 key exist, unless its IPv4 interface key exists already: 1 when the
// defaults were written, 0 otherwise.
int SetAdapterTcpipDefaults();
