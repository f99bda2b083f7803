// The peers that the benchmark of record measures qv001 against, from
// Debian's libstb-dev: the one translation unit that holds their code.
#define STB_PERLIN_IMPLEMENTATION
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>
#include <stb_perlin.h>
