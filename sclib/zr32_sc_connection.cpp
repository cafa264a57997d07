#include "sclib/zr32_sc_connection.h"

#include "sclib/zr32sc_module.h"

CZr32SCConnection::CZr32SCConnection() : ComObject(&ScModule()) {}

HRESULT CZr32SCConnection::get_Name(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::put_Name(BSTR) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::get_BrokerUrl(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::put_BrokerUrl(BSTR) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::get_NetworkLayer(uint32_t*) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::put_NetworkLayer(uint32_t) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::get_Encryption(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::put_Encryption(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::SetUser(BSTR, BSTR) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::GetUser(BSTR*, BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::get_KeepConnect(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::put_KeepConnect(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::Connect(uint32_t, VARIANT_BOOL, BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::Disconnect(uint32_t) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::GetStatus(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::Answer(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::GetLastInformation(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::GetIPAddress(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::get_UserName(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::put_UserName(BSTR) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::put_Password(BSTR) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::Save() { return E_NOTIMPL; }
HRESULT CZr32SCConnection::get_ServerCertCheck(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::put_ServerCertCheck(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::get_V6Conn(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::put_V6Conn(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::GetLastInformationMsgId(uint32_t*) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::get_BrokerUrlV6(BSTR*) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::put_BrokerUrlV6(BSTR) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::get_BrokerNumber(uint32_t*) { return E_NOTIMPL; }
HRESULT CZr32SCConnection::put_BrokerNumber(uint32_t) { return E_NOTIMPL; }
