#include "service/core/zr_session_interface.h"

#include "service/core/zr_service.h"

CZRSessionInterface::CZRSessionInterface(CZRService& service) : CZRThread(&service), m_service(service) {}
