// The one translation unit that holds stb_image's code: the tests read
// back the pictures that qvhost writes.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#include <stb_image.h>
