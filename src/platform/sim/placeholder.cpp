// Placeholder until the simulated HID system lands.
