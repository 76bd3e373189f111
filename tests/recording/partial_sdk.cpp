// A library with only one of the SDK's functions, as a broken real SDK library would be.
extern "C" __attribute__((visibility("default"))) int InitComm(int) {
    return 1;
}
