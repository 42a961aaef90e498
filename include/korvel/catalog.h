// The compiled-in vehicle catalog: its assembly, its data and the cache that holds it.
#pragma once

#include "korvel/values.h"

#include <cstdint>

// One key and one value of a run from which a catalog Dictionary is made. The key is static text;
// the pair owns its value until the builder destroys it.
struct CatalogPair {
    const char* key;
    VariantStorage value;
};

// Makes a Dictionary in `result` with one String key per pair, inserted in run order.
void dictionary_from_pairs(VariantStorage* result, const CatalogPair* first, uint64_t count);

// Destroys the value of each pair of a run.
void destroy_pair_values(CatalogPair* first, uint64_t count);

// The "sockets" Dictionary: the nine chassis socket layouts.
void build_socket_layouts(VariantStorage* result);

// Number of base weapon entries, and the run of one pair per base entry in build order.
constexpr uint64_t BASE_WEAPON_COUNT = 61;
void build_base_weapon_pairs(CatalogPair* pairs);

// The set pass: adds the nine set weapons to the cached catalog's own "weapons" Dictionary.
void add_set_weapons();

// Builds the catalog with its socket layouts and base entries into the catalog storage of
// catalog_cache, which must hold no live value.
void build_base_catalog();

// Builds the complete catalog into the catalog storage of catalog_cache.
void build_catalog();

// Library-wide cache of the built catalog. `built` is null until the first get_catalog has built
// the catalog into `storage`, and null again once deinitialization has destroyed it.
struct CatalogCache {
    VariantStorage storage;
    VariantStorage* built;
};

extern CatalogCache catalog_cache;
