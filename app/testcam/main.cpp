// Placeholder until the demo camera lands.
int main() { return 0; }
