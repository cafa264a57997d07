/*
 * Passes one service object to both the thread base and m_service.
 */
#include "service/zr_session_interface.h"

#include "service/zr_service.h"

CZRSessionInterface::CZRSessionInterface(CZRService& service) : CZRThread(&service), m_service(service) {}
