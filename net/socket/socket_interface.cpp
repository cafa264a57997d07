/*
 * Gives sockets without a gathered send of their own a fallback that passes one piece to send.
 */
#include "net/socket/socket_interface.h"

#include <algorithm>
#include <climits>

namespace Kvor::Net {

int CSocketInterface::sendGather(const SendPiece* pieces, int count) {
    for (int i = 0; i < count; ++i) {
        if (pieces[i].size == 0) continue;
        return send(pieces[i].data, static_cast<int>(std::min<size_t>(pieces[i].size, INT_MAX)));
    }
    return 0;
}

}  // namespace Kvor::Net
