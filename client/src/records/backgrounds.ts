// What the singing screen and the backgrounds tell each other: the singers' analysis that the
// shaders follow, the media URL adapter, the background layer's reports, and the pairs of
// capture id and readiness the analyser listens to.

/** The analyser's output: slow features of the singers' voices and their last waveform. */
export interface AnalyserOutput {
  volume: number;
  low: number;
  mid: number;
  high: number;
  centroid: number;
  pitch: number;
  energy: number;
  hue: number;
  flow: number;
  wave: Float32Array;
}

/** The latest analysis, read by every shader surface at each frame; null while nobody sings. */
export interface AnalyserSource {
  readonly current: AnalyserOutput | null;
}

export interface AnalyserPair {
  captureId: string;
  enabled: boolean;
}

export interface MediaAdapter {
  init(): Promise<void>;
  toMediaUrl(path: string): string;
}

export interface FailureOptions {
  /** False: fall back without the notice (one already told the user the same this run). */
  notice?: boolean;
}

export interface BackgroundReports {
  ready(): void;
  failed(message: string, options?: FailureOptions): void;
}

export interface BackgroundEnvironment {
  playing: boolean;
  analyser: AnalyserSource | null;
  media: MediaAdapter;
  reports: BackgroundReports;
}
