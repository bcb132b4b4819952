#include "protocols/protocol_message.h"

namespace protocols {

const char* StatusText(EMessageStatus status) {
    switch (status) {
    case EMessageStatus::Complete:
        return "complete";
    case EMessageStatus::Aborted:
        return "aborted";
    case EMessageStatus::TimedOut:
        return "timed out";
    case EMessageStatus::SequenceError:
        return "sequence error";
    }
    return "complete";
}

} // namespace protocols
