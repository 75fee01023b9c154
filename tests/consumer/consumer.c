/*
 * Exits 0 if the named file's reported edition is 2, 1 for another, 2 on bad usage or a failed
 * call.
 */
#include <edprobe.h>
#include <stdio.h>

int main(int argc, char** argv) {
    int32_t edition = -1;
    if (argc != 2) return 2;
    if (edprobe(argv[1], &edition) != 0) return 2;
    printf("consumer: %s holds GRIB edition %d\n", argv[1], (int)edition);
    return edition == 2 ? 0 : 1;
}
