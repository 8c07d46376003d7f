"""Constants shared by both bindings; their values are those of bft8x.h (and, for the protocols, of
bft8.h)."""

FT8 = 0
FT4 = 1
PROTOCOLS = {FT8: "FT8", FT4: "FT4"}

# Which decoder a Decoder runs (Decoder(decoder=...)) and which one found a record (Record.decoder).
DECODER_BEST = 0   # the strongest decoder the library has for the protocol
DECODER_BASIC = 1  # the spectrogram decoder of bft8.decode (FT8 and FT4)
DECODER_DEEP = 2   # the deep decoder of bft8.decode2 and its successors

# What a decode assumed beyond the signal (Record.ap).
AP_NONE = 0        # decoded from the signal alone
AP_MY_CALL = 1     # own callsign assumed as the first callsign
AP_BOTH_CALLS = 2  # own callsign first and the worked station's second
AP_REPLY = 3       # matched as a whole expected reply of the contact
AP_CQ = 4          # assumed to be a CQ call (with or without a modifier)
