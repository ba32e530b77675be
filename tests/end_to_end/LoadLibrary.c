/* Loads the library file it is given, as an application does at run time, and calls RX_Init. */
#include <dlfcn.h>
#include <stdbool.h>
#include <stdio.h>

int main(int argc, char** argv)
{
    void* library = argc == 2 ? dlopen(argv[1], RTLD_NOW) : NULL;
    bool (*init)(void) = library ? (bool (*)(void))dlsym(library, "RX_Init") : NULL;
    if (!init) {
        fprintf(stderr, "load_library: %s\n", dlerror());
        return 1;
    }
    init();
    fflush(stdout);
    return 0;
}
