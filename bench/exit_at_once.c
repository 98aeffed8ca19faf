/* A native client that does nothing: what the launcher starts when only its own cost is measured. */
int main(void) { return 0; }
