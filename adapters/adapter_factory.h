#pragma once

#include "adapters/adapter_custom.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The registry of adapter kinds: lists them by name and hands out one adapter per kind,
// created on first request and kept until the factory goes.
class CAdapterFactory {
public:
    CAdapterFactory(); // the kinds the program offers: "Pelmora", then "slcan"
    explicit CAdapterFactory(std::vector<TAdapterKind> kinds);
    ~CAdapterFactory(); // destroys the adapters made, in index order
    CAdapterFactory(const CAdapterFactory&) = delete;
    CAdapterFactory& operator=(const CAdapterFactory&) = delete;

    int32_t GetCount() const { return static_cast<int32_t>(AdapterClasses.size()); }
    // nullptr when `index` is out of range.
    const TAdapterKind* GetAdapterClass(int32_t index) const;
    // "unknown" when `index` is out of range; creates no adapter.
    std::string GetAdapterName(int32_t index) const;
    // The kind's adapter, created on the first call for `index`; nullptr when out of range.
    CAdapterCustom* GetAdapter(int32_t index);
    // Whether the adapter of `index` has been made.
    bool IsCreated(int32_t index) const {
        return GetAdapterClass(index) && Adapters[static_cast<std::size_t>(index)];
    }
    // The adapters made so far, in index order.
    std::vector<CAdapterCustom*> CreatedAdapters() const;
    // Appends every kind's name to `names`.
    void FillNames(std::vector<std::string>& names) const;

private:
    std::vector<TAdapterKind> AdapterClasses;
    std::vector<std::unique_ptr<CAdapterCustom>> Adapters; // one slot per kind
};
