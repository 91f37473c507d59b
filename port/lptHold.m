% lptHold  Write a byte to an I/O port and leave it there.
%
%   lptHold(address, value)
%
%   Writes the byte VALUE to the port ADDRESS; nothing resets it. ADDRESS is
%   truncated toward zero and kept to 16 bits, VALUE to 8 bits (300 gives 44,
%   -1 gives 255). lptHold does not change which value lptStrobe last wrote,
%   so a pending pulse still ends with 0.
%
%   The global variable IO_LIB names the port driver library:
%       global IO_LIB
%       IO_LIB = '/path/to/libportio.so';
%       lptHold(888, 3)
%
%   See also lptSense, lptStrobe.
