#include <cstdio>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fputs ("usage: Vexmora Plug-in Probe <path to .vst3>\n", stderr);
        return 64;
    }
    return 2;
}
