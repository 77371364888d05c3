// Draws the project's sample picture: a 640 x 480 24-bit Windows bitmap with
// color gradients, rings and a checkerboard, so that a resize shows both
// smooth areas and sharp edges.
#include <cmath>
#include <cstdio>

#include "imageio/image_file.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s output.bmp\n", argv[0]);
        return 2;
    }
    const int width = 640, height = 480;
    DibPtr picture = CreateTargetBitmap(width, height, 24, false);
    if (!picture) return 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t red = x * 255 / (width - 1);
            uint32_t green = y * 255 / (height - 1);
            uint32_t blue = 255 - (x + y) * 255 / (width + height - 2);
            const double dx = x - 220.0, dy = y - 240.0;
            const double radius = std::sqrt(dx * dx + dy * dy);
            if (radius < 170.0 && static_cast<int>(radius / 12.0) % 2 == 0) {
                red = 255 - red;
                green = 255 - green;
            }
            if (x >= 440 && x < 600 && y >= 80 && y < 400) {
                const uint32_t v = ((x / 20 + y / 20) % 2) ? 240 : 20;
                red = green = blue = v;
            }
            SetDibPixel(*picture, x, y, MakeColor(red, green, blue));
        }
    }
    if (!SaveBmpFile(argv[1], *picture)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
