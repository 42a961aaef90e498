// Loading a built library and resolving its entry: the one platform-specific seam.
#include "test_engine.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace te {

namespace {

// Opens a built module at run time, finds its entry symbol and hands it back as a typed function
// pointer, through the Windows loader or the dlopen family. load_library reports trouble in the
// error field and leaves the handle null. load_entry_from_library turns that error into a test
// failure, or stores the opened library in the static list here. unload_all_libraries closes what
// the list holds, so an entry obtained that way must not be called afterwards.
std::vector<LoadedLibrary>& open_libraries() {
    static std::vector<LoadedLibrary> libraries;
    return libraries;
}

} // namespace

LoadedLibrary load_library(const char* path, const char* symbol) {
    LoadedLibrary library;
#ifdef _WIN32
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        library.error = "LoadLibraryA(" + std::string(path) + ") failed, error " +
                        std::to_string(GetLastError());
        return library;
    }
    FARPROC address = GetProcAddress(module, symbol);
    if (address == nullptr) {
        // The error text is built before FreeLibrary, which may change what GetLastError reports.
        library.error = "GetProcAddress(" + std::string(symbol) + ") failed, error " +
                        std::to_string(GetLastError());
        FreeLibrary(module);
        return library;
    }
    library.handle = reinterpret_cast<void*>(module);
    library.entry = reinterpret_cast<EntryFn>(reinterpret_cast<GenericFn>(address));
#else
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* message = dlerror();
        library.error = message != nullptr ? message : "dlopen failed";
        return library;
    }
    // Clears any earlier error, so a message read after dlsym belongs to that lookup.
    dlerror();
    void* address = dlsym(handle, symbol);
    if (address == nullptr) {
        const char* message = dlerror();
        library.error = message != nullptr ? message : "dlsym found nothing";
        dlclose(handle);
        return library;
    }
    library.handle = handle;
    static_assert(sizeof(EntryFn) == sizeof(void*), "function and data pointers differ in size");
    // Copies the pointer's bytes instead of casting, because C++ does not guarantee a cast from
    // data pointer to function pointer.
    std::memcpy(&library.entry, &address, sizeof address);
#endif
    return library;
}

void unload_library(LoadedLibrary& library) {
    if (library.handle != nullptr) {
#ifdef _WIN32
        FreeLibrary(reinterpret_cast<HMODULE>(library.handle));
#else
        dlclose(library.handle);
#endif
    }
    // Nulling the handle makes a second unload of the same record do nothing.
    library.handle = nullptr;
    library.entry = nullptr;
}

EntryFn load_entry_from_library(const char* path) {
    LoadedLibrary library = load_library(path);
    if (library.handle == nullptr) {
        ADD_FAILURE() << "load_entry_from_library(" << path << "): " << library.error;
        return nullptr;
    }
    open_libraries().push_back(library);
    return library.entry;
}

void unload_all_libraries() {
    for (auto& library : open_libraries()) {
        unload_library(library);
    }
    open_libraries().clear();
}

} // namespace te
