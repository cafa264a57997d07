/*
 * Binds a session to its owner and parent thread.
 */
#include "service/core/zr_session_interface.h"

// The base initialises before m_owner is bound, hence the parameter.
CZRSessionInterface::CZRSessionInterface(CZRSessionOwner& owner)
    : CZRThread(owner.GetSessionParent()), m_owner(owner) {}
