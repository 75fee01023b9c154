# valgrind's memcheck.
# shellcheck shell=bash

# memcheck PROGRAM ARG...: runs PROGRAM under valgrind memcheck, which ends
# it with status 42 on an invalid access, a use of uninitialised memory, or a
# definite or indirect leak; otherwise the program's own status stands.
memcheck() {
    valgrind --quiet --error-exitcode=42 --leak-check=full \
        --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect "$@"
}
