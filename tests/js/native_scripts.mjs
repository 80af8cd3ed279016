// Runs the native side's script printer (built as qb_print_startup_script into the build
// directory, which ctest passes as QB_BINARY_DIR) and returns what it prints.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';

export function printNativeScript(args = [], env = {}) {
  const dir = process.env.QB_BINARY_DIR;
  if (!dir) throw new Error('QB_BINARY_DIR is not set; run these tests through ctest');
  const tool = path.join(dir, 'qb_print_startup_script');
  if (!existsSync(tool)) throw new Error(`${tool} is missing; build the qb_print_startup_script target`);
  const run = spawnSync(tool, args, { env: { ...process.env, ...env }, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`${tool} failed (${run.status}): ${run.stderr}`);
  return run.stdout;
}
