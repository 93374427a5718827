// The 48 kHz sound a card carries with each frame of a rate num/den frames per second: whole
// samples per frame in the cadence that keeps the total rounded (1602, 1601, 1602, 1601, 1602 at
// 30000/1001).
#pragma once

// Samples of frames 0 to frame - 1.
long long SimSamplesBefore(long long rateNum, long long rateDen, long long frame);
// Samples of frame `frame`.
int SimSamplesForFrame(long long rateNum, long long rateDen, long long frame);
