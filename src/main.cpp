// The service's entry point.
#include "service.h"

int main() { skarvel::RunService(); }
