// The exported Gsm_ functions of libgsmmodem.so. Only names matching the version script leave the library;
// every other symbol stays hidden.
