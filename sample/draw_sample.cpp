// Draws the project's sample picture: color gradients, rings, a checkerboard
// and a little grain, so that a resize shows smooth areas, sharp edges and
// fine detail. The format follows the name (.bmp, .jpg at quality 90, .png).
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "imageio/image_file.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s output [width height]\n", argv[0]);
        return 2;
    }
    // With no size given the picture is 640 × 480, the size the pattern is drawn for.
    const int width = argc == 4 ? std::atoi(argv[2]) : 640;
    const int height = argc == 4 ? std::atoi(argv[3]) : 480;
    DibPtr picture = CreateTargetBitmap(width, height, 24, false);
    if (!picture) return 1;
    // u and v map every pixel onto the 640 × 480 pattern, so the drawing stretches to any
    // requested size.
    const double scale = width / 640.0;
    uint32_t grain = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = x / scale, v = y * 480.0 / height;
            int red = static_cast<int>(u * 255 / 639);
            int green = static_cast<int>(v * 255 / 479);
            // 1118 is 639 + 479, the largest u + v, so blue falls from 255 at the top left to
            // about 0 at the far corner.
            int blue = 255 - static_cast<int>((u + v) * 255 / 1118);
            const double dx = u - 220.0, dy = v - 240.0;
            const double radius = std::sqrt(dx * dx + dy * dy);
            // Within radius 170 of (220, 240), every other 12-unit ring inverts red and green.
            if (radius < 170.0 && static_cast<int>(radius / 12.0) % 2 == 0) {
                red = 255 - red;
                green = 255 - green;
            }
            // A 160 × 320 area of 20-unit squares, alternately 240 and 20 on all three channels,
            // replaces the gradient there.
            if (u >= 440 && u < 600 && v >= 80 && v < 400) {
                red = green = blue = ((static_cast<int>(u) / 20 + static_cast<int>(v) / 20) % 2) ? 240 : 20;
            }
            // Linear congruential step from a fixed seed, so every run draws the same grain; bits
            // 16 and up give noise from −4 to 4.
            grain = grain * 1103515245 + 12345;
            const int noise = static_cast<int>((grain >> 16) % 9) - 4;
            auto clamp = [](int c) { return static_cast<uint32_t>(c < 0 ? 0 : c > 255 ? 255 : c); };
            SetDibPixel(*picture, x, y, MakeColor(clamp(red + noise), clamp(green + noise), clamp(blue + noise)));
        }
    }
    if (!SaveImageFile(argv[1], *picture, false, 90)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
