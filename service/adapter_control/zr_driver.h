#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/hresult.h"
#include "platform/base/event.h"
#include "platform/base/format.h"
#include "platform/iphelper/ip_address.h"
#include "platform/iphelper/ip_helper.h"
#include "platform/netconf/dhcp_client.h"
#include "platform/netdev/device_file.h"
#include "platform/netdev/device_store.h"
#include "service/adapter_control/zr_driver_error.h"
#include "service/zr_service_error.h"

// The record of one overlapped frame read or write: the device request, the caller's
// event (set when the request completes) and, for a read, where its data goes. The caller
// keeps it and hands it in again for its next frame once this one has completed (or the
// adapter was closed), so that frames cost no allocation.
struct ZR_OVERLAPPED {
    std::shared_ptr<qv::platform::DeviceRequest> request;
    const qv::platform::Event* event = nullptr;
    uint8_t* buffer = nullptr;  // a read's destination
    uint32_t size = 0;
    uint32_t bytes = 0;  // bytes transferred at once; 0 while pending
};

// The service's handle on one virtual network adapter: finding, installing, naming
// and switching adapters, opening the device, the media state, frame reads and writes,
// and (zr_driver_address.cpp) the adapter's addresses, routes and DNS servers.
class CZRDriver : public CZRServiceError {
public:
    // The buffer of a command line, with its terminator (in UTF-16 units); netsh's
    // arguments have a smaller one (NETSH_COMMAND_MAX).
    static constexpr size_t EXEC_COMMAND_MAX = 1024;
    // How long a started command may run before it is killed, and how long a new
    // adapter object waits for the adapter semaphore.
    static constexpr std::chrono::seconds COMMAND_WAIT_LIMIT{90};
    static constexpr std::chrono::seconds SEMAPHORE_WAIT_LIMIT{120};

    CZRDriver();
    ~CZRDriver() override;
    CZRDriver(const CZRDriver&) = delete;
    CZRDriver& operator=(const CZRDriver&) = delete;

    // The adapter object for the next adapter not in use; null and the error otherwise.
    static std::unique_ptr<CZRDriver> Create(const std::string& hardwareId, int reserved, HRESULT* error);
    // Prepares the adapters at service start; 0 or the error.
    static HRESULT AddDevices(const std::string& name, const std::string& hardwareId, int count);
    // Keeps the first device with the hardware id and removes the others; 0x87030001 when there is none.
    static HRESULT RemoveSurplusDevices(const std::string& hardwareId);

    int Connect(int overlapped, int turnOn);
    // Lets the next adapter object be made (a successful Connect does this itself).
    void ReleaseSemaphore();
    void Disconnect();
    int NotifyConnect(bool connected);

    // Fill the caller's record, whatever it held before. Overlapped mode: a pending record
    // (the event is reset first and set on completion). Synchronous mode: a finished
    // record whose bytes hold the count. 0 on failure (the record holds nothing then). In
    // overlapped mode a write is posted: the device takes it at once (a finished record),
    // and it goes to the driver with the next FlushWrites.
    int ReadNextFrame(ZR_OVERLAPPED* record, uint32_t size, uint8_t* buffer,
                      const qv::platform::Event* event);
    int WriteNextFrame(ZR_OVERLAPPED* record, uint32_t size, const uint8_t* buffer,
                       const qv::platform::Event* event);
    // Hands the posted writes to the driver; 0 when they could not go (they are lost).
    int FlushWrites();
    // Overlapped mode: the frame pump's thread takes the device's completions itself (one
    // thread hand-off less per frame). The item becomes readable when completions wait;
    // TakeCompletions delivers them (setting the records' events) and returns 0 once the
    // device's connection ended. An invalid item when the device is not open overlapped.
    qv::platform::WaitItem PumpCompletions();
    int TakeCompletions();
    // Posted writes the driver failed or that never reached it: frames lost, as on a wire.
    uint64_t GetLostWrites() const;
    // 1 and the count of a finished operation (a read's data copied to its buffer).
    int GetFrameResult(ZR_OVERLAPPED* record, uint32_t* bytes, int wait);
    bool IsAsyncComplete(ZR_OVERLAPPED* record, int wait);
    // The adapter's current MAC address as the driver has it (the device must be open).
    int GetMACAddress(std::array<uint8_t, 6>& mac);

    int SetMTUSize(uint32_t mtu);
    // 0 when an interface of the machine has this MAC address ("XX:XX:..." or with "-").
    int CheckMACAddress(const std::string& mac);
    int ReconfigDevice(const std::string& valueName, const qv::platform::RegValue& value);
    std::optional<qv::platform::RegValue> ReadConfigDevice(const std::string& valueName);

    int GetIfIndex();
    uint32_t GetInterfaceIndex() const { return m_ifIndex; }
    const std::string& GetNetCfgInstanceId() const { return m_netCfgInstanceId; }
    void SetRouteDuplicate(uint32_t flag) { m_routeDuplicate = flag; }
    bool IsOldSystem() const { return m_oldSystem; }
    bool IsOverlapped() const { return m_overlapped != 0; }

    // The installer's own (defined in installer/): the adapter's key under the TCP/IP
    // interfaces of family 4 or 6, or with keyOnly the interfaces key itself; none and
    // the error code when it cannot be opened.
    std::optional<qv::platform::RegKey> OpenTcpipReg(int family, bool writable, bool keyOnly);

    static int PropchangeDevice(const std::string& netCfgInstanceId, const std::string& action);
    static int ExecCommand(const std::string& command, int wait);
    // ClassifyOS of the running system.
    static int GetOSType();

    // --- address configuration ---
    // Mode 1: one address with its prefix length; mode 0: the DNS servers.
    int SetIPAddress(const std::vector<std::string>& addresses, const std::vector<int>& prefixLengths,
                     const std::vector<std::string>& dnsServers);
    int CheckRoute(const std::vector<std::string>& prefixes, const std::vector<int>& prefixLengths);
    int AddRouteV6(const std::string& prefix, int prefixLength);
    int SetIPAddressV6(uint32_t ifIndex, const std::string& ifName, const std::string& address);
    int SetDNSV6(uint32_t ifIndex, const std::string& ifName, const std::string& dnsServer, int position);
    int CheckIFV6(const std::string& address);
    int CheckIPV6();
    int GetIPV6DNSandMAC(std::array<uint8_t, 6>& mac, std::string& dnsServer);
    int CheckRouteEntry(const std::vector<qv::platform::IpPrefix>& requested);
    int CheckRouteEntryV6(const std::vector<qv::platform::IpPrefix>& requested);
    int NetshCommand(const std::string& arguments);
    int ExecIpconfig(const std::string& option);
    static int CompIPAddrV6(const std::string& a, const std::string& b, int bits);
    static bool IsIPv6Address(const std::string& text);

    // The private IPv4 address chosen in the IPv6 mode, and the DNS servers of the IPv4 mode.
    const std::string& GetSecondAddress() const { return m_secondAddress; }
    const std::vector<std::string>& GetDNSList() const { return m_dnsList; }
    const std::vector<std::string>& GetUndoCommands() const { return m_undoCommands; }

    // Tests shorten the semaphore wait and the command limit.
    static void SetSemaphoreWait(std::chrono::milliseconds wait);
    static void SetCommandWait(std::chrono::milliseconds wait);

    // The process-wide names of the address configuration.
    static std::string GetConnectionName();
    static std::string GetFriendlyName();
    static uint32_t GetIfIndexV6();
    static std::string GetPrimaryNetCfgInstanceId();
    // Forgets the process-wide names and the primary adapter (a test's fresh start).
    static void ForgetAdapters();

private:
    struct Device;
    HRESULT EnumurateDevice(int& index, const std::string& netCfgInstanceId, const std::string& hardwareId,
                            qv::platform::NetDevice* found);
    bool TakeSemaphore();
    int RecordAndRun(const std::string& add, const std::string& removal);
    std::optional<qv::platform::NetDevice> FindOwnDevice();
    void StopDhcpClient();
    // Synchronous mode: waits for the record's request and takes its count.
    int FinishSynchronous(ZR_OVERLAPPED* record);
    void SetPlaceholderIPv6();
    static void SetFriendlyName(const std::string& name, uint32_t ifIndexV6);

    std::string m_netCfgInstanceId;
    std::string m_devicePrefix = "ZR32";
    std::unique_ptr<qv::platform::DeviceFile> m_device;
    int m_overlapped = 1;
    uint32_t m_ifIndex = UINT32_MAX;
    bool m_oldSystem = false;
    bool m_firstVista = false;
    std::vector<std::string> m_undoCommands;
    uint32_t m_routeDuplicate = 0;
    std::string m_secondAddress;
    std::vector<std::string> m_dnsList;
    bool m_semaphoreHeld = false;
    std::string m_interfaceName;
    std::optional<qv::platform::DhcpClient> m_dhcpClient;
};
