// The Zuriz Vade workbench executable.
int main() {
    return 0;
}
