// The library-wide catalog cache: static storage, zero at load, and the built pointer.
#include "korvel/catalog.h"

CatalogCache catalog_cache;
