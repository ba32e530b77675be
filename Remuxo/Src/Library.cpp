// The shared library is the conversion service and the libraries it drives, linked whole.
