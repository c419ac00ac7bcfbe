// One warning on purpose (an unused variable), for the warnings_option_probe test: with
// K4_WERROR it must stop the compiler.
int main() {
    int unused = 0;
    return 0;
}
