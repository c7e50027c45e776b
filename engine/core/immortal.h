#pragma once

// A value built once and never destroyed. A process that exits while its
// converters' threads still start runs (Qt exits when it loses its display)
// destroys function statics under those threads; what they read must outlive
// every thread, so its destructor never runs.

#include <new>
#include <utility>

template <typename T> class Immortal
{
public:
    template <typename... Args> explicit Immortal(Args &&...args)
    {
        ::new (static_cast<void *>(storage)) T(std::forward<Args>(args)...);
    }
    Immortal(const Immortal &) = delete;
    Immortal &operator=(const Immortal &) = delete;

    const T &get() const { return *std::launder(reinterpret_cast<const T *>(storage)); }

private:
    alignas(T) unsigned char storage[sizeof(T)];
};
