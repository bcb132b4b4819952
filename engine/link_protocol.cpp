#include "engine/link_protocol.h"

#include "core/text_compare.h"
#include "engine/pelmora_link.h"
#include "engine/slcan_link.h"

std::unique_ptr<TLinkProtocol> MakeLinkProtocol(std::string_view name) {
    if (text_compare::EqualsIgnoreCase(name, "pelmora"))
        return std::make_unique<TPelmoraLink>();
    if (text_compare::EqualsIgnoreCase(name, "slcan"))
        return std::make_unique<TSlcanLink>();
    return nullptr;
}
