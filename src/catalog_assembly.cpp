// Assembly of the vehicle catalog from the socket layouts, the base weapon entries and the set
// weapons. Every Dictionary of the catalog is made by dictionary_from_pairs, so its keys are
// inserted in the order of its run of pairs.
#include "korvel/catalog.h"

void dictionary_from_pairs(VariantStorage* result, const CatalogPair* first, uint64_t count) {
    make_empty_dictionary(result);
    for (uint64_t i = 0; i < count; ++i) {
        set_string_key(result, first[i].key, &first[i].value);
    }
}

void destroy_pair_values(CatalogPair* first, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        destroy_value(&first[i].value);
    }
}

void build_base_catalog() {
    CatalogPair top_level[2] = {
        {"sockets", {}},
        {"weapons", {}}
    };

    VariantStorage sockets;
    build_socket_layouts(&sockets);
    copy_value(&top_level[0].value, &sockets);
    destroy_value(&sockets);

    CatalogPair weapon_pairs[BASE_WEAPON_COUNT];
    build_base_weapon_pairs(weapon_pairs);
    VariantStorage weapons;
    dictionary_from_pairs(&weapons, weapon_pairs, BASE_WEAPON_COUNT);
    destroy_pair_values(weapon_pairs, BASE_WEAPON_COUNT);
    copy_value(&top_level[1].value, &weapons);
    destroy_value(&weapons);

    dictionary_from_pairs(&catalog_cache.storage, top_level, 2);
    destroy_pair_values(top_level, 2);
}

void build_catalog() {
    build_base_catalog();
    add_set_weapons();
}
