// Replaced by the run shell.
int main() { return 0; }
