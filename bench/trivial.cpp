// Does nothing: built and linked like the client, it gives the floor of a process start.
int main() { return 0; }
