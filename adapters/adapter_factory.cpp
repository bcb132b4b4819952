/*
 * Keeps a table of adapter kinds beside a table of adapter slots under the same index, and fills a
 * slot when its adapter is first asked for. Lookups by index pass the range check in
 * GetAdapterClass before they touch either table.
 */
#include "adapters/adapter_factory.h"

#include "adapters/adapter_serial.h"

CAdapterFactory::CAdapterFactory()
    : CAdapterFactory({CAdapterPelmora::Kind(), CAdapterSlcan::Kind()}) {}

// The slots are sized from AdapterClasses because `kinds` has been moved from by then; this relies
// on AdapterClasses being declared before Adapters.
CAdapterFactory::CAdapterFactory(std::vector<TAdapterKind> kinds)
    : AdapterClasses(std::move(kinds)), Adapters(AdapterClasses.size()) {}

CAdapterFactory::~CAdapterFactory() {
    // Reset one by one because the standard does not fix the order in which a vector destroys its
    // elements.
    for (auto& adapter : Adapters)
        adapter.reset();
}

const TAdapterKind* CAdapterFactory::GetAdapterClass(int32_t index) const {
    if (index < 0 || index >= GetCount())
        return nullptr;
    return &AdapterClasses[static_cast<std::size_t>(index)];
}

std::string CAdapterFactory::GetAdapterName(int32_t index) const {
    const TAdapterKind* kind = GetAdapterClass(index);
    return kind && kind->GetName ? kind->GetName() : std::string("unknown");
}

CAdapterCustom* CAdapterFactory::GetAdapter(int32_t index) {
    const TAdapterKind* kind = GetAdapterClass(index);
    if (!kind)
        return nullptr;
    auto& slot = Adapters[static_cast<std::size_t>(index)];
    // A kind without a Create function leaves the slot empty, and the caller gets nullptr.
    if (!slot && kind->Create)
        slot = kind->Create();
    return slot.get();
}

std::vector<CAdapterCustom*> CAdapterFactory::CreatedAdapters() const {
    std::vector<CAdapterCustom*> made;
    for (const auto& adapter : Adapters)
        if (adapter)
            made.push_back(adapter.get());
    return made;
}

void CAdapterFactory::FillNames(std::vector<std::string>& names) const {
    for (int32_t index = 0; index < GetCount(); ++index)
        names.push_back(GetAdapterName(index));
}
